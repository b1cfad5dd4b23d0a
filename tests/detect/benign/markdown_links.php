<?php
function render_links($text, $base)
{
    return preg_replace_callback('/\[([^\]]+)\]\(([^)]+)\)/', function ($m) use ($base) {
        $href = strpos($m[2], '://') === false ? $base . '/' . ltrim($m[2], '/') : $m[2];
        return '<a href="' . htmlspecialchars($href) . '">' . htmlspecialchars($m[1]) . '</a>';
    }, $text);
}
$text = isset($_POST['text']) ? $_POST['text'] : '';
echo render_links($text, 'https://example.org');
