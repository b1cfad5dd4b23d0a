<?php
class Widget_Settings
{
    private $option = 'widget_settings';

    public function save(array $settings)
    {
        $packed = base64_encode(json_encode($settings));
        update_option($this->option, $packed);
    }

    public function load()
    {
        $packed = get_option($this->option, '');
        $data = json_decode(base64_decode($packed), true);
        return is_array($data) ? $data : array();
    }

    public function exportUrl()
    {
        return admin_url('admin.php?page=widget&export=' . rawurlencode(base64_encode(serialize($this->load()))));
    }
}
