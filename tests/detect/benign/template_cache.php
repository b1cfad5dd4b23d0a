<?php
class TemplateCache
{
    private $dir;

    public function __construct($dir)
    {
        $this->dir = $dir;
    }

    public function render($name, array $vars)
    {
        $file = $this->dir . '/' . md5($name) . '.php';
        extract($vars, EXTR_SKIP);
        ob_start();
        include $file;
        return ob_get_clean();
    }
}
