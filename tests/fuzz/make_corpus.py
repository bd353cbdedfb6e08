#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into corpus/<target>/.

A handful of small inputs each, written by hand here: the usual shapes, a
few wrong kinds and edges. Run it again after changing a seed; the files are
committed, so fuzzing needs neither Python nor this script.
"""
import io
import json
import os
import shutil
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

NOTE = {"start_time": 1.25, "end_time": 1.75, "actual_midi": 61.3, "display_midi": 61,
        "semitone_shift": 0, "cents_shift": 12, "time_ratio": 1.0, "amplitude": 0.7,
        "isMuted": False, "type": "note"}
XRAY_NOTE = dict(NOTE, type="xray_line", contour=[0, 12, -5], xray_cents=-14.5,
                 forensics={"jitter": 0.1})
MIXER = {"volume": 0.8, "pan": -0.25, "isMuted": False, "isSoloed": True, "plugin1": "Reverb",
         "plugin2": "None", "plugin3": "EQ", "plugin4": "None", "reverbMix": 0.3,
         "reverbRoomSize": 0.5, "eqCutoff": 0.9, "eqLowGain": 0, "eqMidGain": 0,
         "eqHighGain": 0, "overdriveAmount": 0, "compressorThreshold": -24,
         "compressorRatio": 3.5, "rmsEnvelope": [0.1, 0.4, 0.2]}
MARKERS = [{"id": "mk_start", "time": 0, "label": "Start"},
           {"id": "mk_end", "time": 30.0, "label": "End"}]
NOTES = {"vocals": [NOTE, XRAY_NOTE], "bass": None}
TRACES = {"vocals": [[0.0, 60.5], [0.01, 60.7], [0.02]], "bass": None}

PROJECT = {
    "tessaly_version": "1.5.0", "project_name": "Demo", "original_file": "song.wav",
    "original_file_path": "/music/song.wav", "song_duration": 12.5,
    "is_original_mix_available": True, "mixer_state": {"vocals": MIXER},
    "stem_rms_data": {"vocals": [0.1, 0.2]}, "target_stems_selection": ["vocals", "bass"],
    "generated_stems": ["vocals"], "all_stems_notes": NOTES,
    "all_stems_continuous_xray": TRACES, "active_editable_stem": "vocals",
    "history": {"undo_stack": [json.dumps({"vocals": [NOTE]})], "redo_stack": [],
                "undo_stack_continuous": [json.dumps({"vocals": [[0, 60]]})]},
    "markers": MARKERS + [None], "is_dual_contour_active": False,
    "dual_contour_1": [], "dual_contour_2": [[0, 1]], "identical_match_regions": [],
    "dual_label_1": "A", "dual_label_2": "B"}

AUTOSAVE = {
    "timestamp": "2026-01-02T03:04:05", "task_id": "task-1", "job_id": None,
    "project_name": "Demo", "original_file": "song.wav",
    "original_mix_local_path": "/data/cached_original_mix.dat", "song_duration": 12.5,
    "mixer_state": {"vocals": MIXER}, "target_stems_selection": ["vocals"],
    "generated_stems": ["vocals"], "all_stems_notes": NOTES, "all_stems_continuous_xray": TRACES,
    "active_editable_stem": "vocals",
    "cached_stem_paths": {"vocals": "/old/home/imported_vocals.ogg", "bass": "../..",
                          "drums": "dir/"},
    "zoom_x": 50, "zoom_y": 8.0, "markers": MARKERS}


def dump(value):
    return json.dumps(value, separators=(",", ":")).encode()


def zip_bytes(entries, compression=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as archive:
        for name, data in entries:
            # A fixed time stamp keeps the seeds the same on every run.
            entry = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            archive.writestr(entry, data, compress_type=compression)
    return out.getvalue()


def archive_description(entries):
    """An input the archive target turns into a ZIP: per entry a name, then
    its contents (FuzzedDataProvider strings: "\\" doubles a backslash, "\\"
    and another character ends one), and whether it is deflated (one byte
    each, taken from the end of the input, first entry last)."""
    def text(value):
        return value.replace(b"\\", b"\\\\") + b"\\n"
    front = b"".join(text(name) + text(content) for name, content, _ in entries)
    back = bytes(1 if deflate else 0 for _, _, deflate in reversed(entries))
    return front + back


def multipart(boundary, parts):
    body = b""
    for name, value, filename in parts:
        body += b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"" + name + b"\""
        if filename:
            body += b"; filename=\"" + filename + b"\"\r\nContent-Type: application/octet-stream"
        body += b"\r\n\r\n" + value + b"\r\n"
    return body + b"--" + boundary + b"--\r\n"


def request(method, target, headers=(), body=b""):
    head = method + b" " + target + b" HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n"
    for header in headers:
        head += header + b"\r\n"
    if body or method in (b"POST", b"PUT"):
        head += b"Content-Length: " + str(len(body)).encode() + b"\r\n"
    return head + b"\r\n" + body


def backend(token=b"@ANON@"):
    return (b"apikey: @ANON@", b"Authorization: Bearer " + token)


# Nesting that overflowed the stack of the readers before they refused it.
DEEP = b"[" * 30000 + b"]" * 30000


def seeds():
    mp = b"Content-Type: multipart/form-data; boundary=XyZ"
    json_type = b"Content-Type: application/json"
    form = b"Content-Type: application/x-www-form-urlencoded"
    stem = (b"file", b"RIFF....WAVE", b"take.wav")
    render_data = dump({"mixer_state": {"vocals": MIXER}, "solo_stem": "vocals",
                        "all_stems_notes": {"vocals": [NOTE]}, "song_duration": 2.0})
    return {
        "project_document": {
            "full.json": dump(PROJECT),
            "minimal.json": b"{}",
            "wrong_kinds.json": dump({"song_duration": "long", "markers": {"a": 1}}),
            "history_text.json": dump({"history": {"undo_stack": ["{\"vocals\":[{}]}", "not json"]}}),
            "deep_contour.json": b'{"dual_contour_1": ' + DEEP + b"}",
        },
        "autosave": {
            "full.json": dump(AUTOSAVE),
            "required_only.json": dump({"timestamp": "t", "song_duration": 0,
                                        "target_stems_selection": [], "generated_stems": []}),
            "null_lists.json": dump(dict(AUTOSAVE, all_stems_notes={"vocals": None}, job_id="j",
                                         mixer_state={"vocals": {"compressor_ratio": 2}})),
            "deep_note.json": b'{"timestamp": "t", "song_duration": 1, "all_stems_notes": {"vocals": [{"contour": ' +
                DEEP + b"}]}}",
        },
        "records": {
            "notes.json": dump([NOTE, XRAY_NOTE, {"display_midi": 1e12, "semitone_shift": -3.6}, 7]),
            "notes_map.json": dump(NOTES),
            "mixer.json": dump(dict(MIXER, eqCutoff=4, compressor_threshold=-30)),
            "trace.json": dump([[0.0, 61.0], [0.5], []]),
            "traces_map.json": dump(TRACES),
            "marker.json": dump({"id": "m1", "time": 1e308, "label": "x"}),
        },
        "project_archive": {
            "project.tsp": zip_bytes([("project.json", dump(PROJECT)),
                                      ("original_audio.dat", b"RIFF0000WAVEfmt "),
                                      ("vocals.ogg", b"OggS\x00\x02"), ("notes.txt", b"other")]),
            "stored.tsp": zip_bytes([("project.json", b"{}"), ("bass_rendered.ogg", b"OggS")],
                                    zipfile.ZIP_STORED),
            "unsafe_name.tsp": zip_bytes([("../vocals.ogg", b"OggS"), ("project.json", b"{}")]),
            "folder_entry.tsp": zip_bytes([("stems/", b""), ("stems/drums.ogg", b"OggS")]),
            "described_project.txt": archive_description([
                (b"project.json", dump({"all_stems_notes": NOTES}), True),
                (b"original_audio.dat", b"RIFF", False), (b"vocals.ogg", b"OggS", False)]),
            "described_names.txt": archive_description([
                (b"C:evil.ogg", b"x", False), (b"a\\b.ogg", b"x", True), (b"..", b"", False)]),
        },
        "rest_query": {
            "select.txt": b"feedback_posts?select=id,title,feedback_votes(*)&order=created_at.desc.nullslast&limit=10&offset=0",
            "filter.txt": b"user_eula_acceptances?user_id=eq.00000000-0000-0000-0000-000000000000&select=*",
            "bad.txt": b"app_content?select=key,(content&order=key.up&limit=-1",
            "encoded.txt": b"license_agreements?select=%2A&version_number=eq.3&order=version_number.desc,id",
        },
        "server_requests": {
            "analyze_stem.http": request(b"POST", b"/analyze-advanced", (mp,), multipart(b"XyZ", [
                (b"upload_type", b"stem", None), (b"stem_target", b"vocals", None),
                (b"instruments_json", b"[\"vocals\",7,\"../x\"]", None),
                (b"access_token", b"@TOKEN@", None), stem])),
            "render.http": request(b"POST", b"/batch-render-and-mix", (mp,), multipart(b"XyZ", [
                (b"task_id", b"@TASK@", None), (b"export_format", b"wav", None),
                (b"render_data_file", render_data, b"render.json"),
                (b"audio_stems", b"OggS", b"stems_@TASK@_vocals.ogg")])),
            "xray.http": request(b"POST", b"/analyze-xray", (form,),
                                 b"task_id=@TASK@&stem_target=vocals&notes_manifest=" +
                                 b"%5B%7B%22start_time%22%3A0%2C%22end_time%22%3A1%7D%5D"),
            "status_and_stem.http": request(b"GET", b"/get-task-status?task_id=@TASK@") + b"@@NEXT@@" +
                request(b"GET", b"/api/stem/@TASK@/vocals?format=ogg") + b"@@NEXT@@" +
                request(b"POST", b"/generate-stem-on-demand", (form,),
                        b"task_id=@TASK@&target_stem=drums&access_token=@TOKEN@"),
            # Password sign-ins and changes hash a password (half a second each):
            # the seeds leave them to the fuzzer to find.
            "sign_in.http": request(b"POST", b"/auth/v1/token?grant_type=refresh_token",
                                    backend() + (json_type,), dump({"refresh_token": "abc"})) +
                b"@@NEXT@@" + request(b"GET", b"/auth/v1/user", backend()),
            "user.http": request(b"GET", b"/auth/v1/user", backend(b"@TOKEN@")) + b"@@NEXT@@" +
                request(b"PUT", b"/auth/v1/user", backend(b"@TOKEN@") + (json_type,),
                        dump({"data": {"a": 1}, "email": "other@example.com"})),
            "rest.http": request(b"POST", b"/rest/v1/feedback_posts?select=*",
                                 backend(b"@TOKEN@") + (json_type, b"Prefer: return=representation"),
                                 dump([{"user_id": "@USER@", "title": "t", "description": None,
                                        "category": "bug"}])) +
                b"@@NEXT@@" + request(b"GET", b"/rest/v1/feedback_posts?select=*,feedback_votes(*)&order=created_at.desc",
                                      backend(b"@TOKEN@") + (b"Accept: application/vnd.pgrst.object+json",)) +
                b"@@NEXT@@" + request(b"DELETE", b"/rest/v1/feedback_votes?post_id=eq.00000000-0000-4000-8000-000000000000", backend(b"@TOKEN@")),
            "deep_rest.http": request(b"POST", b"/rest/v1/feedback_posts", backend() + (json_type,), DEEP),
            "crash.http": request(b"POST", b"/crash", (json_type,),
                                  dump({"message": "boom", "stack": "a\nb", "platform": "linux"})),
            "verify.http": request(b"GET", b"/auth/v1/verify?token=abc&type=recovery&redirect_to=tessaly%3A%2F%2Freset") +
                b"@@NEXT@@" + request(b"POST", b"/auth/v1/recover", backend() + (json_type,),
                                      dump({"email": "fuzz@example.com"})),
        },
    }


def main():
    for target, files in seeds().items():
        folder = os.path.join(CORPUS, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
