<?php
if ($_SERVER['REQUEST_METHOD'] === 'POST') {
    include 'php://input';
}
