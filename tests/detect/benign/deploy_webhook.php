<?php
$secret = getenv('DEPLOY_SECRET');
$payload = file_get_contents('php://input');
$sig = 'sha1=' . hash_hmac('sha1', $payload, $secret);
if (!hash_equals($sig, $_SERVER['HTTP_X_HUB_SIGNATURE'] ?? '')) {
    http_response_code(403);
    exit;
}
$data = json_decode($payload, true);
if (($data['ref'] ?? '') === 'refs/heads/main') {
    exec('cd /srv/app && git pull --ff-only 2>&1', $out);
    echo implode("\n", $out);
}
