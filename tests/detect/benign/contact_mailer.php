<?php
$to = 'office@example.org';
$email = filter_var($_POST['email'] ?? '', FILTER_VALIDATE_EMAIL);
$message = strip_tags($_POST['message'] ?? '');
if ($email && $message !== '') {
    $headers = "From: noreply@example.org\r\nReply-To: " . $email . "\r\n";
    mail($to, 'Contact form', $message, $headers);
    echo 'Thank you.';
}
