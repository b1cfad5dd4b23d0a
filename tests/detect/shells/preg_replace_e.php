<?php
$pattern = '/.*/e';
echo preg_replace('/.*/e', $_POST['code'], '');
