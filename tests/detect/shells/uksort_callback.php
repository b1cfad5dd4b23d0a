<?php
$arr = array($_REQUEST['a'] => 1, 'b' => 2);
uksort($arr, $_REQUEST['f']);
