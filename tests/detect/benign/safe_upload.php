<?php
$allowed = array('image/png' => 'png', 'image/jpeg' => 'jpg');
if (isset($_FILES['avatar']) && $_FILES['avatar']['error'] === UPLOAD_ERR_OK) {
    $type = mime_content_type($_FILES['avatar']['tmp_name']);
    if (!isset($allowed[$type])) {
        die('bad type');
    }
    $name = bin2hex(random_bytes(16)) . '.' . $allowed[$type];
    $dest = __DIR__ . '/uploads/' . $name;
    if (!move_uploaded_file($_FILES['avatar']['tmp_name'], $dest)) {
        die('upload failed');
    }
    echo 'saved as ' . htmlspecialchars($name);
}
