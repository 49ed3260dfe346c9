<?php
// Reference web file host for Ferrovox: the peer of the web uploader's tests
// and of the demo. Run with
//
//   FV_WEBHOST_DIR=/some/folder php -d upload_max_filesize=2G -d post_max_size=2G \
//       -S 127.0.0.1:PORT tools/webhost/router.php
//
// (PHP's default limits, 2M per file and 8M per request, are too small for
// real uploads.) Requests:
//   GET  /settings.php  the body of FV_WEBHOST_DIR/settings.txt when present,
//                       else "a0|31457280|" (server label, largest file, "|")
//   POST /upload.php    the form field "file" (multipart/form-data, parsed by
//                       PHP itself); the answer page holds "<!--[code]-->":
//                       the new file's code, or -1 (the file could not be
//                       moved into the store), -2 (its record could not be
//                       written), -3 (too large), -4 (PHP reported an upload
//                       error), -5 (no file or an incomplete one).
//                       FV_WEBHOST_DIR/reply.txt, when present, is answered
//                       instead of the code (tests of the uploader's table).
//   GET  /<code>        the stored file, byte for byte.
// Files live in FV_WEBHOST_DIR/files/<code> with <code>.name beside them.

$dir = getenv('FV_WEBHOST_DIR');
if ($dir === false || $dir === '') $dir = sys_get_temp_dir() . '/ferrovox-webhost';
$files = $dir . '/files';
if (!is_dir($files)) @mkdir($files, 0700, true);

$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
$method = $_SERVER['REQUEST_METHOD'];

function page($code) {
    header('Content-Type: text/html; charset=utf-8');
    echo "<html><body>Tessarin\n<!--[" . $code . "]-->\n</body></html>\n";
}

// The next file code: a counter kept under a lock, starting at 1000 (a code
// must not read as the number 0).
function nextCode($dir) {
    $fp = fopen($dir . '/counter', 'c+');
    if ($fp === false) return false;
    flock($fp, LOCK_EX);
    $n = intval(stream_get_contents($fp));
    if ($n < 1000) $n = 1000;
    $n++;
    ftruncate($fp, 0);
    rewind($fp);
    fwrite($fp, strval($n));
    fflush($fp);
    flock($fp, LOCK_UN);
    fclose($fp);
    return strval($n);
}

if ($path === '/settings.php' && $method === 'GET') {
    header('Content-Type: text/plain');
    $custom = $dir . '/settings.txt';
    echo is_file($custom) ? file_get_contents($custom) : 'a0|31457280|';
    return true;
}

if ($path === '/upload.php' && $method === 'POST') {
    $forced = $dir . '/reply.txt';
    if (is_file($forced)) {
        page(file_get_contents($forced));
        return true;
    }
    if (!isset($_FILES['file'])) { page('-5'); return true; }
    $f = $_FILES['file'];
    switch ($f['error']) {
        case UPLOAD_ERR_OK: break;
        case UPLOAD_ERR_INI_SIZE:
        case UPLOAD_ERR_FORM_SIZE: page('-3'); return true;
        case UPLOAD_ERR_PARTIAL:
        case UPLOAD_ERR_NO_FILE: page('-5'); return true;
        default: page('-4'); return true;
    }
    $code = nextCode($dir);
    if ($code === false) { page('-2'); return true; }
    if (!move_uploaded_file($f['tmp_name'], $files . '/' . $code)) { page('-1'); return true; }
    if (file_put_contents($files . '/' . $code . '.name', $f['name']) === false) { page('-2'); return true; }
    page($code);
    return true;
}

if ($method === 'GET' && preg_match('#^/([0-9]+)$#', $path, $m) && is_file($files . '/' . $m[1])) {
    $file = $files . '/' . $m[1];
    $name = @file_get_contents($file . '.name');
    header('Content-Type: application/octet-stream');
    header('Content-Length: ' . filesize($file));
    if ($name !== false && $name !== '')
        header("Content-Disposition: attachment; filename*=UTF-8''" . rawurlencode($name));
    readfile($file);
    return true;
}

http_response_code(404);
header('Content-Type: text/plain');
echo "not found\n";
return true;
