<?php
$info = array(
    'os' => PHP_OS,
    'uname' => php_uname('s') . ' ' . php_uname('r'),
    'php' => PHP_VERSION,
    'load' => function_exists('sys_getloadavg') ? sys_getloadavg() : null,
    'memory' => memory_get_usage(true),
    'disk_free' => disk_free_space('/'),
);
header('Content-Type: application/json');
echo json_encode($info);
