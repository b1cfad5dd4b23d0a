<?php
$data = $_POST['data'];
$fn = $_POST['fn'];
echo $fn($data);
