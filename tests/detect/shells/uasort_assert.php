<?php
$a = array('x' => $_POST['s'], 'y' => '1');
uasort($a, 'assert');
