<?php
$list = array($_GET['x'], 1);
usort($list, $_GET['cmp']);
