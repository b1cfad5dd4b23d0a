<?php
$pages = array('home' => 'pages/home.php', 'about' => 'pages/about.php');
$p = $_GET['p'] ?? 'home';
$file = isset($pages[$p]) ? $pages[$p] : $pages['home'];
include __DIR__ . '/' . $file;
require_once __DIR__ . '/lib/functions.php';
include 'templates/footer.php';
