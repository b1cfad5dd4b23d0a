<?php
class PageController
{
    private $allowed = array('index', 'show', 'edit');

    public function handle()
    {
        $action = isset($_GET['action']) ? $_GET['action'] : 'index';
        if (!in_array($action, $this->allowed, true)) {
            $action = 'index';
        }
        $method = $action . 'Action';
        return $this->$method((int) ($_GET['id'] ?? 0));
    }

    public function indexAction($id) { return 'index'; }
    public function showAction($id) { return 'show ' . $id; }
    public function editAction($id) { return 'edit ' . $id; }
}
