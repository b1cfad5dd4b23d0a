<?php
$dir = __DIR__ . '/files/';
$name = basename($_GET['file'] ?? '');
$path = realpath($dir . $name);
if ($path === false || strpos($path, realpath($dir)) !== 0) {
    http_response_code(404);
    exit;
}
header('Content-Type: application/octet-stream');
header('Content-Disposition: attachment; filename="' . rawurlencode($name) . '"');
readfile($path);
