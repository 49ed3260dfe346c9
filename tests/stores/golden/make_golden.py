#!/usr/bin/env python3
# Writes the golden data files of the store tests: the exact bytes each store
# must leave on disk, typed here as text (UTF-16LE with byte order mark, tab
# indentation, line feeds). Run once by hand; the outputs are committed.
import os

HEADER = '<?xml version="1.0" encoding="utf-16"?>\n'
T = '\t'

FILES = {
    # settings.xml after Settings::save of the defaults on a 96 dpi screen.
    'settings_defaults_96dpi.xml': HEADER +
        '<settings version="1.0">\n' +
        T + '<kinesis_Enabled>1</kinesis_Enabled>\n' +
        T + '<kinesis_Deacceleration>6</kinesis_Deacceleration>\n' +
        T + '<kinesis_InitialSpeed>40</kinesis_InitialSpeed>\n' +
        T + '<kinesis_MinGesture>10</kinesis_MinGesture>\n' +
        T + '<kinesis_RefreshInterval>10</kinesis_RefreshInterval>\n' +
        T + '<userScale>100</userScale>\n' +
        T + '<list_background>0</list_background>\n' +
        T + '<BlackTheme>0</BlackTheme>\n' +
        T + '<autocopyimlink>1</autocopyimlink>\n' +
        '</settings>\n',

    # settings.xml after the first start with an empty file.
    'settings_empty.xml': HEADER + '<settings version="1.0"/>\n',

    # servers.xml on first start (empty list).
    'servers_empty.xml': HEADER + '<servers version="1.0"/>\n',

    # servers.xml after adding one server with an empty web address, port 2121
    # and a password holding "&" and "<".
    'servers_one.xml': HEADER +
        '<servers version="1.0">\n' +
        T + '<server>\n' +
        T*2 + '<name>Домашний</name>\n' +
        T*2 + '<ftp>ftp.example.org</ftp>\n' +
        T*2 + '<user>anna</user>\n' +
        T*2 + '<password>a&amp;b&lt;c</password>\n' +
        T*2 + '<websrv></websrv>\n' +
        T*2 + '<port>2121</port>\n' +
        T + '</server>\n' +
        '</servers>\n',

    # folders.xml on first start.
    'folders_empty.xml': HEADER + '<lastfolders version="1.0"/>\n',

    # folders.xml after uploads from /home/anna/Photos/, /home/anna/Музыка/
    # and the root folder, in that order (newest first).
    'folders_three.xml': HEADER +
        '<lastfolders version="1.0">\n' +
        T + '<lastfolder>\n' +
        T*2 + '<name>/</name>\n' +
        T*2 + '<folder>/</folder>\n' +
        T + '</lastfolder>\n' +
        T + '<lastfolder>\n' +
        T*2 + '<name>Музыка</name>\n' +
        T*2 + '<folder>/home/anna/Музыка/</folder>\n' +
        T + '</lastfolder>\n' +
        T + '<lastfolder>\n' +
        T*2 + '<name>Photos</name>\n' +
        T*2 + '<folder>/home/anna/Photos/</folder>\n' +
        T + '</lastfolder>\n' +
        '</lastfolders>\n',

    # uploads.xml on first start.
    'uploads_fresh.xml': HEADER +
        '<ftpuploads version="1.0">\n' +
        T + '<uploads/>\n' +
        T + '<historys/>\n' +
        '</ftpuploads>\n',

    # uploads.xml after: upload of "Мой файл (1).JPG" to default_1 (10000
    # bytes) that reached 4096, then "report.pdf" to Домашний (2048 bytes),
    # then a finished upload of "Ёлка.png" (2500000 bytes).
    'uploads_two_one.xml': HEADER +
        '<ftpuploads version="1.0">\n' +
        T + '<uploads>\n' +
        T*2 + '<upload>\n' +
        T*3 + '<SERVERNAME>Домашний</SERVERNAME>\n' +
        T*3 + '<FILENAME>/home/anna/report.pdf</FILENAME>\n' +
        T*3 + '<PARTIAL>0</PARTIAL>\n' +
        T*3 + '<TOTALSIZE>2048</TOTALSIZE>\n' +
        T*2 + '</upload>\n' +
        T*2 + '<upload>\n' +
        T*3 + '<SERVERNAME>default_1</SERVERNAME>\n' +
        T*3 + '<FILENAME>/home/anna/Photos/Мой файл (1).JPG</FILENAME>\n' +
        T*3 + '<PARTIAL>4096</PARTIAL>\n' +
        T*3 + '<TOTALSIZE>10000</TOTALSIZE>\n' +
        T*2 + '</upload>\n' +
        T + '</uploads>\n' +
        T + '<historys>\n' +
        T*2 + '<history>\n' +
        T*3 + '<FILENAME>/home/anna/Ёлка.png</FILENAME>\n' +
        T*3 + '<LINK>http://files.example.org/jolka.png</LINK>\n' +
        T*3 + '<TOTALSIZE>2500000</TOTALSIZE>\n' +
        T*2 + '</history>\n' +
        T + '</historys>\n' +
        '</ftpuploads>\n',
}

here = os.path.dirname(os.path.abspath(__file__))
for name, text in FILES.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(b'\xff\xfe' + text.encode('utf-16-le'))
