<?php
class Thumbnailer
{
    public function make($src, $dst, $width)
    {
        $info = getimagesize($src);
        switch ($info[2]) {
            case IMAGETYPE_JPEG: $img = imagecreatefromjpeg($src); break;
            case IMAGETYPE_PNG: $img = imagecreatefrompng($src); break;
            case IMAGETYPE_GIF: $img = imagecreatefromgif($src); break;
            default: throw new RuntimeException('unsupported image');
        }
        $h = (int) round($info[1] * $width / $info[0]);
        $thumb = imagecreatetruecolor($width, $h);
        imagecopyresampled($thumb, $img, 0, 0, 0, 0, $width, $h, $info[0], $info[1]);
        imagejpeg($thumb, $dst, 85);
        imagedestroy($thumb);
        imagedestroy($img);
    }

    public function isGif($data)
    {
        return substr($data, 0, 6) === 'GIF89a' || substr($data, 0, 6) === 'GIF87a';
    }
}
