<?php
/**
 * Security notes for plugin authors.
 *
 * Never write eval($_POST['x']) or system($_GET['c']): request data must not reach a code
 * runner. Use the options API instead of include $_GET['page'].
 */
class Security_Notes
{
    const BAD_EXAMPLES = array(
        'eval( with user input',
        'shell commands built from request fields',
    );

    public function render()
    {
        // e.g. assert($x) is for debugging only
        echo '<p>Do not pass request data to eval, assert or system.</p>';
        foreach (self::BAD_EXAMPLES as $e) {
            echo '<li>' . htmlspecialchars($e) . '</li>';
        }
    }
}
