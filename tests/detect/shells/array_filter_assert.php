<?php
$items = array($_POST['data']);
array_filter($items, 'assert');
