<?php
$ids = array_map('intval', explode(',', $_GET['ids'] ?? ''));
$tags = array_filter(array_map('trim', (array) ($_POST['tags'] ?? array())), 'strlen');
$nums = array_filter((array) ($_REQUEST['n'] ?? array()), 'is_numeric');
array_walk($tags, function (&$t) {
    $t = strtolower($t);
});
$sort = $_GET['sort'] ?? 'name';
usort($rows, function ($a, $b) use ($sort) {
    return strcmp($a[$sort], $b[$sort]);
});
echo json_encode(array('ids' => $ids, 'tags' => $tags, 'n' => $nums));
