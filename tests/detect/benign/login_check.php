<?php
session_start();
$user = $db->findUser($_POST['user'] ?? '');
if ($user && password_verify($_POST['password'] ?? '', $user['hash'])) {
    $_SESSION['uid'] = $user['id'];
}
$token = hash_hmac('sha256', session_id(), $secret);
if (!hash_equals($token, $_POST['csrf'] ?? '')) {
    die('bad token');
}
$avatar = 'https://www.gravatar.com/avatar/' . md5(strtolower(trim($_POST['email'] ?? '')));
if (md5($_GET['etag'] ?? '') === md5($content)) {
    http_response_code(304);
}
