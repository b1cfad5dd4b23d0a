<?php
$q = isset($_GET['q']) ? trim($_GET['q']) : '';
$page = max(1, (int) ($_GET['page'] ?? 1));
?>
<form action="" method="get">
  <input name="q" value="<?= htmlspecialchars($q, ENT_QUOTES, 'UTF-8') ?>">
</form>
<?php if ($q !== ''): ?>
  <h2>Results for &quot;<?php echo htmlspecialchars($q); ?>&quot; (page <?= $page ?>)</h2>
<?php endif; ?>
