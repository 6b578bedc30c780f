<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Drop</name>
    <message>
        <source>Only a file on this computer can be opened, not %1</source>
        <translation>Only a file on this computer can be opened, not %1</translation>
    </message>
    <message>
        <source>“%1” is a folder; drop a file to open it</source>
        <translation>“%1” is a folder; drop a file to open it</translation>
    </message>
</context>
<context>
    <name>MediaLayer</name>
    <message>
        <source>There is no such media device</source>
        <translation>There is no such media device</translation>
    </message>
    <message>
        <source>The media device cannot do that</source>
        <translation>The media device cannot do that</translation>
    </message>
    <message>
        <source>The media device is not ready for that command</source>
        <translation>The media device is not ready for that command</translation>
    </message>
    <message>
        <source>The file cannot be played</source>
        <translation>The file cannot be played</translation>
    </message>
    <message>
        <source>This file refers to a network address or another source; only local files are played</source>
        <translation>This file refers to a network address or another source; only local files are played</translation>
    </message>
    <message>
        <source>This is not a file; only files are played</source>
        <translation>This is not a file; only files are played</translation>
    </message>
    <message>
        <source>This file holds neither sound nor moving pictures</source>
        <translation>This file holds neither sound nor moving pictures</translation>
    </message>
    <message>
        <source>No sound output could be opened: the sound server or sound device is not available</source>
        <translation>No sound output could be opened: the sound server or sound device is not available</translation>
    </message>
    <message>
        <source>The GStreamer installation lacks the playbin or fakesink element</source>
        <translation>The GStreamer installation lacks the playbin or fakesink element</translation>
    </message>
    <message>
        <source>GStreamer could not change the state of the media device</source>
        <translation>GStreamer could not change the state of the media device</translation>
    </message>
    <message>
        <source>The file did not become ready to play in time</source>
        <translation>The file did not become ready to play in time</translation>
    </message>
    <message>
        <source>GStreamer could not move to that position</source>
        <translation>GStreamer could not move to that position</translation>
    </message>
    <message>
        <source>Too many files are open</source>
        <translation>Too many files are open</translation>
    </message>
    <message>
        <source>The media engine stopped responding while handling this file and was restarted</source>
        <translation>The media engine stopped responding while handling this file and was restarted</translation>
    </message>
    <message>
        <source>The media engine stopped unexpectedly while handling this file and was restarted</source>
        <translation>The media engine stopped unexpectedly while handling this file and was restarted</translation>
    </message>
    <message>
        <source>The media engine program could not be started</source>
        <translation>The media engine program could not be started</translation>
    </message>
    <message>
        <source>Playback stopped because of an error</source>
        <translation>Playback stopped because of an error</translation>
    </message>
    <message>
        <source>This is a folder, not a file; only files are played</source>
        <translation>This is a folder, not a file; only files are played</translation>
    </message>
    <message>
        <source>This is a named pipe, not a file; only files are played</source>
        <translation>This is a named pipe, not a file; only files are played</translation>
    </message>
    <message>
        <source>This is a socket, not a file; only files are played</source>
        <translation>This is a socket, not a file; only files are played</translation>
    </message>
    <message>
        <source>This is a device, not a file; only files are played</source>
        <translation>This is a device, not a file; only files are played</translation>
    </message>
    <message>
        <source>The media engine could not be started: it did not become ready in time</source>
        <translation>The media engine could not be started: it did not become ready in time</translation>
    </message>
    <message>
        <source>The player was updated while it was running; close it and start it again to play files</source>
        <translation>The player was updated while it was running; close it and start it again to play files</translation>
    </message>
</context>
<context>
    <name>OpenFailure</name>
    <message>
        <source>“%1” is a folder, not a file; only files are played</source>
        <translation>“%1” is a folder, not a file; only files are played</translation>
    </message>
    <message>
        <source>“%1” is a named pipe, not a file; only files are played</source>
        <translation>“%1” is a named pipe, not a file; only files are played</translation>
    </message>
    <message>
        <source>“%1” is a socket, not a file; only files are played</source>
        <translation>“%1” is a socket, not a file; only files are played</translation>
    </message>
    <message>
        <source>“%1” is a device, not a file; only files are played</source>
        <translation>“%1” is a device, not a file; only files are played</translation>
    </message>
    <message>
        <source>“%1” is not a file; only files are played</source>
        <translation>“%1” is not a file; only files are played</translation>
    </message>
    <message>
        <source>“%1” is not there: it may have been moved, renamed or deleted</source>
        <translation>“%1” is not there: it may have been moved, renamed or deleted</translation>
    </message>
    <message>
        <source>“%1” is empty: there is nothing in it to play</source>
        <translation>“%1” is empty: there is nothing in it to play</translation>
    </message>
    <message>
        <source>“%1” is not a sound or video file</source>
        <translation>“%1” is not a sound or video file</translation>
    </message>
    <message>
        <source>“%1” is a playlist. The player does not follow playlists: open one of the files it lists instead</source>
        <translation>“%1” is a playlist. The player does not follow playlists: open one of the files it lists instead</translation>
    </message>
    <message>
        <source>“%1” cannot be played: no decoder for this kind of file is installed</source>
        <translation>“%1” cannot be played: no decoder for this kind of file is installed</translation>
    </message>
    <message>
        <source>“%1” cannot be played: no decoder for %2 is installed. Install a GStreamer plug-in that decodes it and try again</source>
        <translation>“%1” cannot be played: no decoder for %2 is installed. Install a GStreamer plug-in that decodes it and try again</translation>
    </message>
    <message>
        <source>“%1” is damaged or incomplete and cannot be played</source>
        <translation>“%1” is damaged or incomplete and cannot be played</translation>
    </message>
    <message>
        <source>“%1” has no sound track: it holds moving pictures only, and there is nothing in it to hear</source>
        <translation>“%1” has no sound track: it holds moving pictures only, and there is nothing in it to hear</translation>
    </message>
    <message>
        <source>“%1” cannot be played: there is no permission to read it</source>
        <translation>“%1” cannot be played: there is no permission to read it</translation>
    </message>
    <message>
        <source>“%1” cannot be played: there is no sound output. Check that the sound server is running and a sound device is connected</source>
        <translation>“%1” cannot be played: there is no sound output. Check that the sound server is running and a sound device is connected</translation>
    </message>
    <message>
        <source>“%1” cannot be played: %2</source>
        <translation>“%1” cannot be played: %2</translation>
    </message>
</context>
</TS>
