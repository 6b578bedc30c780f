<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="nl_NL">
<context>
    <name>Drop</name>
    <message>
        <source>Only a file on this computer can be opened, not %1</source>
        <translation>Alleen een bestand op deze computer kan worden geopend, niet %1</translation>
    </message>
    <message>
        <source>“%1” is a folder; drop a file to open it</source>
        <translation>“%1” is een map; sleep een bestand hierheen om het te openen</translation>
    </message>
</context>
<context>
    <name>MediaLayer</name>
    <message>
        <source>There is no such media device</source>
        <translation>Er is geen mediaapparaat met dat nummer</translation>
    </message>
    <message>
        <source>The media device cannot do that</source>
        <translation>Het mediaapparaat kan dat niet</translation>
    </message>
    <message>
        <source>The media device is not ready for that command</source>
        <translation>Het mediaapparaat is niet klaar voor die opdracht</translation>
    </message>
    <message>
        <source>The file cannot be played</source>
        <translation>het bestand kan niet worden afgespeeld</translation>
    </message>
    <message>
        <source>This file refers to a network address or another source; only local files are played</source>
        <translation>dit bestand verwijst naar een netwerkadres of een andere bron; alleen bestanden op deze computer worden afgespeeld</translation>
    </message>
    <message>
        <source>This is not a file; only files are played</source>
        <translation>dit is geen bestand; alleen bestanden worden afgespeeld</translation>
    </message>
    <message>
        <source>This file holds neither sound nor moving pictures</source>
        <translation>dit bestand bevat geen geluid en geen bewegende beelden</translation>
    </message>
    <message>
        <source>No sound output could be opened: the sound server or sound device is not available</source>
        <translation>er kon geen geluidsuitvoer worden geopend: de geluidsserver of het geluidsapparaat is niet beschikbaar</translation>
    </message>
    <message>
        <source>The GStreamer installation lacks the playbin or fakesink element</source>
        <translation>aan de GStreamer-installatie ontbreekt het element playbin of fakesink</translation>
    </message>
    <message>
        <source>GStreamer could not change the state of the media device</source>
        <translation>GStreamer kon de toestand van het mediaapparaat niet veranderen</translation>
    </message>
    <message>
        <source>The file did not become ready to play in time</source>
        <translation>het bestand was niet op tijd klaar om af te spelen</translation>
    </message>
    <message>
        <source>GStreamer could not move to that position</source>
        <translation>GStreamer kon niet naar die plaats gaan</translation>
    </message>
    <message>
        <source>Too many files are open</source>
        <translation>er zijn te veel bestanden geopend</translation>
    </message>
    <message>
        <source>The media engine stopped responding while handling this file and was restarted</source>
        <translation>de mediamotor reageerde niet meer tijdens het verwerken van dit bestand en is opnieuw gestart</translation>
    </message>
    <message>
        <source>The media engine stopped unexpectedly while handling this file and was restarted</source>
        <translation>de mediamotor stopte onverwacht tijdens het verwerken van dit bestand en is opnieuw gestart</translation>
    </message>
    <message>
        <source>The media engine program could not be started</source>
        <translation>het programma van de mediamotor kon niet worden gestart</translation>
    </message>
    <message>
        <source>Playback stopped because of an error</source>
        <translation>het afspelen is gestopt door een fout</translation>
    </message>
    <message>
        <source>This is a folder, not a file; only files are played</source>
        <translation>dit is een map, geen bestand; alleen bestanden worden afgespeeld</translation>
    </message>
    <message>
        <source>This is a named pipe, not a file; only files are played</source>
        <translation>dit is een named pipe, geen bestand; alleen bestanden worden afgespeeld</translation>
    </message>
    <message>
        <source>This is a socket, not a file; only files are played</source>
        <translation>dit is een socket, geen bestand; alleen bestanden worden afgespeeld</translation>
    </message>
    <message>
        <source>This is a device, not a file; only files are played</source>
        <translation>dit is een apparaat, geen bestand; alleen bestanden worden afgespeeld</translation>
    </message>
    <message>
        <source>The media engine could not be started: it did not become ready in time</source>
        <translation>de mediamotor kon niet worden gestart: hij werd niet op tijd gereed</translation>
    </message>
    <message>
        <source>The player was updated while it was running; close it and start it again to play files</source>
        <translation>de speler is bijgewerkt terwijl hij draaide; sluit hem en start hem opnieuw om bestanden af te spelen</translation>
    </message>
</context>
<context>
    <name>OpenFailure</name>
    <message>
        <source>“%1” is a folder, not a file; only files are played</source>
        <translation>“%1” is een map, geen bestand; alleen bestanden worden afgespeeld</translation>
    </message>
    <message>
        <source>“%1” is a named pipe, not a file; only files are played</source>
        <translation>“%1” is een named pipe, geen bestand; alleen bestanden worden afgespeeld</translation>
    </message>
    <message>
        <source>“%1” is a socket, not a file; only files are played</source>
        <translation>“%1” is een socket, geen bestand; alleen bestanden worden afgespeeld</translation>
    </message>
    <message>
        <source>“%1” is a device, not a file; only files are played</source>
        <translation>“%1” is een apparaat, geen bestand; alleen bestanden worden afgespeeld</translation>
    </message>
    <message>
        <source>“%1” is not a file; only files are played</source>
        <translation>“%1” is geen bestand; alleen bestanden worden afgespeeld</translation>
    </message>
    <message>
        <source>“%1” is not there: it may have been moved, renamed or deleted</source>
        <translation>“%1” is er niet: misschien is het verplaatst, hernoemd of verwijderd</translation>
    </message>
    <message>
        <source>“%1” is empty: there is nothing in it to play</source>
        <translation>“%1” is leeg: er staat niets in om af te spelen</translation>
    </message>
    <message>
        <source>“%1” is not a sound or video file</source>
        <translation>“%1” is geen geluids- of videobestand</translation>
    </message>
    <message>
        <source>“%1” is a playlist. The player does not follow playlists: open one of the files it lists instead</source>
        <translation>“%1” is een afspeellijst. De speler volgt geen afspeellijsten: open in plaats daarvan een van de bestanden die erin staan</translation>
    </message>
    <message>
        <source>“%1” cannot be played: no decoder for this kind of file is installed</source>
        <translation>“%1” kan niet worden afgespeeld: er is geen decoder voor dit soort bestand geïnstalleerd</translation>
    </message>
    <message>
        <source>“%1” cannot be played: no decoder for %2 is installed. Install a GStreamer plug-in that decodes it and try again</source>
        <translation>“%1” kan niet worden afgespeeld: er is geen decoder voor %2 geïnstalleerd. Installeer een GStreamer-plug-in die het decodeert en probeer het opnieuw</translation>
    </message>
    <message>
        <source>“%1” is damaged or incomplete and cannot be played</source>
        <translation>“%1” is beschadigd of onvolledig en kan niet worden afgespeeld</translation>
    </message>
    <message>
        <source>“%1” has no sound track: it holds moving pictures only, and there is nothing in it to hear</source>
        <translation>“%1” heeft geen geluidsspoor: er staan alleen bewegende beelden in, en er is niets in te horen</translation>
    </message>
    <message>
        <source>“%1” cannot be played: there is no permission to read it</source>
        <translation>“%1” kan niet worden afgespeeld: er is geen toestemming om het te lezen</translation>
    </message>
    <message>
        <source>“%1” cannot be played: there is no sound output. Check that the sound server is running and a sound device is connected</source>
        <translation>“%1” kan niet worden afgespeeld: er is geen geluidsuitvoer. Controleer of de geluidsserver draait en er een geluidsapparaat is aangesloten</translation>
    </message>
    <message>
        <source>“%1” cannot be played: %2</source>
        <translation>“%1” kan niet worden afgespeeld: %2</translation>
    </message>
</context>
</TS>
