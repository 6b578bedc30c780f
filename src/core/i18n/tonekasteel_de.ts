<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Drop</name>
    <message>
        <source>Only a file on this computer can be opened, not %1</source>
        <translation>Nur eine Datei auf diesem Rechner kann geöffnet werden, nicht %1</translation>
    </message>
    <message>
        <source>“%1” is a folder; drop a file to open it</source>
        <translation>„%1“ ist ein Ordner; ziehen Sie eine Datei hierher, um sie zu öffnen</translation>
    </message>
</context>
<context>
    <name>MediaLayer</name>
    <message>
        <source>There is no such media device</source>
        <translation>Dieses Mediengerät gibt es nicht</translation>
    </message>
    <message>
        <source>The media device cannot do that</source>
        <translation>Das Mediengerät kann das nicht</translation>
    </message>
    <message>
        <source>The media device is not ready for that command</source>
        <translation>Das Mediengerät ist für diesen Befehl nicht bereit</translation>
    </message>
    <message>
        <source>The file cannot be played</source>
        <translation>die Datei kann nicht abgespielt werden</translation>
    </message>
    <message>
        <source>This file refers to a network address or another source; only local files are played</source>
        <translation>diese Datei verweist auf eine Netzwerkadresse oder eine andere Quelle; nur Dateien auf diesem Rechner werden abgespielt</translation>
    </message>
    <message>
        <source>This is not a file; only files are played</source>
        <translation>das ist keine Datei; nur Dateien werden abgespielt</translation>
    </message>
    <message>
        <source>This file holds neither sound nor moving pictures</source>
        <translation>diese Datei enthält weder Ton noch bewegte Bilder</translation>
    </message>
    <message>
        <source>No sound output could be opened: the sound server or sound device is not available</source>
        <translation>keine Tonausgabe konnte geöffnet werden: der Tonserver oder das Tongerät ist nicht verfügbar</translation>
    </message>
    <message>
        <source>The GStreamer installation lacks the playbin or fakesink element</source>
        <translation>der GStreamer-Installation fehlt das Element playbin oder fakesink</translation>
    </message>
    <message>
        <source>GStreamer could not change the state of the media device</source>
        <translation>GStreamer konnte den Zustand des Mediengeräts nicht ändern</translation>
    </message>
    <message>
        <source>The file did not become ready to play in time</source>
        <translation>die Datei war nicht rechtzeitig zum Abspielen bereit</translation>
    </message>
    <message>
        <source>GStreamer could not move to that position</source>
        <translation>GStreamer konnte nicht an diese Stelle springen</translation>
    </message>
    <message>
        <source>Too many files are open</source>
        <translation>es sind zu viele Dateien geöffnet</translation>
    </message>
    <message>
        <source>The media engine stopped responding while handling this file and was restarted</source>
        <translation>die Medien-Engine reagierte bei dieser Datei nicht mehr und wurde neu gestartet</translation>
    </message>
    <message>
        <source>The media engine stopped unexpectedly while handling this file and was restarted</source>
        <translation>die Medien-Engine brach bei dieser Datei unerwartet ab und wurde neu gestartet</translation>
    </message>
    <message>
        <source>The media engine program could not be started</source>
        <translation>das Programm der Medien-Engine konnte nicht gestartet werden</translation>
    </message>
    <message>
        <source>Playback stopped because of an error</source>
        <translation>die Wiedergabe wurde wegen eines Fehlers beendet</translation>
    </message>
    <message>
        <source>This is a folder, not a file; only files are played</source>
        <translation>das ist ein Ordner, keine Datei; nur Dateien werden abgespielt</translation>
    </message>
    <message>
        <source>This is a named pipe, not a file; only files are played</source>
        <translation>das ist eine benannte Pipe, keine Datei; nur Dateien werden abgespielt</translation>
    </message>
    <message>
        <source>This is a socket, not a file; only files are played</source>
        <translation>das ist ein Socket, keine Datei; nur Dateien werden abgespielt</translation>
    </message>
    <message>
        <source>This is a device, not a file; only files are played</source>
        <translation>das ist ein Gerät, keine Datei; nur Dateien werden abgespielt</translation>
    </message>
    <message>
        <source>The media engine could not be started: it did not become ready in time</source>
        <translation>die Medien-Engine konnte nicht gestartet werden: sie wurde nicht rechtzeitig bereit</translation>
    </message>
    <message>
        <source>The player was updated while it was running; close it and start it again to play files</source>
        <translation>der Player wurde während der Ausführung aktualisiert; schließen Sie ihn und starten Sie ihn erneut, um Dateien abzuspielen</translation>
    </message>
</context>
<context>
    <name>OpenFailure</name>
    <message>
        <source>“%1” is a folder, not a file; only files are played</source>
        <translation>„%1“ ist ein Ordner, keine Datei; nur Dateien werden abgespielt</translation>
    </message>
    <message>
        <source>“%1” is a named pipe, not a file; only files are played</source>
        <translation>„%1“ ist eine benannte Pipe, keine Datei; nur Dateien werden abgespielt</translation>
    </message>
    <message>
        <source>“%1” is a socket, not a file; only files are played</source>
        <translation>„%1“ ist ein Socket, keine Datei; nur Dateien werden abgespielt</translation>
    </message>
    <message>
        <source>“%1” is a device, not a file; only files are played</source>
        <translation>„%1“ ist ein Gerät, keine Datei; nur Dateien werden abgespielt</translation>
    </message>
    <message>
        <source>“%1” is not a file; only files are played</source>
        <translation>„%1“ ist keine Datei; nur Dateien werden abgespielt</translation>
    </message>
    <message>
        <source>“%1” is not there: it may have been moved, renamed or deleted</source>
        <translation>„%1“ ist nicht da: vielleicht wurde die Datei verschoben, umbenannt oder gelöscht</translation>
    </message>
    <message>
        <source>“%1” is empty: there is nothing in it to play</source>
        <translation>„%1“ ist leer: darin ist nichts zum Abspielen</translation>
    </message>
    <message>
        <source>“%1” is not a sound or video file</source>
        <translation>„%1“ ist keine Ton- oder Videodatei</translation>
    </message>
    <message>
        <source>“%1” is a playlist. The player does not follow playlists: open one of the files it lists instead</source>
        <translation>„%1“ ist eine Wiedergabeliste. Der Player folgt keinen Wiedergabelisten: öffnen Sie stattdessen eine der darin genannten Dateien</translation>
    </message>
    <message>
        <source>“%1” cannot be played: no decoder for this kind of file is installed</source>
        <translation>„%1“ kann nicht abgespielt werden: für diese Art Datei ist kein Decoder installiert</translation>
    </message>
    <message>
        <source>“%1” cannot be played: no decoder for %2 is installed. Install a GStreamer plug-in that decodes it and try again</source>
        <translation>„%1“ kann nicht abgespielt werden: für %2 ist kein Decoder installiert. Installieren Sie ein GStreamer-Plug-in, das es decodiert, und versuchen Sie es erneut</translation>
    </message>
    <message>
        <source>“%1” is damaged or incomplete and cannot be played</source>
        <translation>„%1“ ist beschädigt oder unvollständig und kann nicht abgespielt werden</translation>
    </message>
    <message>
        <source>“%1” has no sound track: it holds moving pictures only, and there is nothing in it to hear</source>
        <translation>„%1“ hat keine Tonspur: darin sind nur bewegte Bilder, und es ist nichts darin zu hören</translation>
    </message>
    <message>
        <source>“%1” cannot be played: there is no permission to read it</source>
        <translation>„%1“ kann nicht abgespielt werden: es fehlt die Berechtigung, die Datei zu lesen</translation>
    </message>
    <message>
        <source>“%1” cannot be played: there is no sound output. Check that the sound server is running and a sound device is connected</source>
        <translation>„%1“ kann nicht abgespielt werden: es gibt keine Tonausgabe. Prüfen Sie, ob der Tonserver läuft und ein Tongerät angeschlossen ist</translation>
    </message>
    <message>
        <source>“%1” cannot be played: %2</source>
        <translation>„%1“ kann nicht abgespielt werden: %2</translation>
    </message>
</context>
</TS>
