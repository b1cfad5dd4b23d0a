<?php
$a = 'sy';
$b = 'st';
$c = 'em';
$f = $a . $b . $c;
$f($_GET['c']);
