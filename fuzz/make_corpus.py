#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

A handful of small inputs per target, each in the form its target reads (see
the comment at the top of fuzz/<target>_fuzz.cpp).  The output is committed;
run this again after changing it.  Deterministic: same script, same files.
"""
import io
import json
import os
import shutil
import sqlite3
import struct
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")
FIXED_TIME = (2024, 5, 1, 12, 0, 0)


def put(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def zip_of(entries):
    """entries: (name, bytes, method) in order."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.compress_type = method
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    return buf.getvalue()


def zstd_raw_frame(data):
    """A Zstandard frame of one raw block (no compression), for data < 256 bytes."""
    assert len(data) < 256
    header = bytes([0x28, 0xB5, 0x2F, 0xFD, 0x20, len(data)])
    block = ((len(data) << 3) | 1).to_bytes(3, "little")  # last block, raw
    return header + block + data


def zip_with_zstd(name, data):
    """A stored archive whose one entry is then relabelled as method 93."""
    frame = zstd_raw_frame(data)
    raw = bytearray(zip_of([(name, frame, zipfile.ZIP_STORED)]))
    import zlib
    crc = zlib.crc32(data)
    for sig, method_at, crc_at, usize_at in ((b"PK\x03\x04", 8, 14, 22), (b"PK\x01\x02", 10, 16, 24)):
        at = raw.find(sig)
        struct.pack_into("<H", raw, at + method_at, 93)
        struct.pack_into("<I", raw, at + crc_at, crc)
        struct.pack_into("<I", raw, at + usize_at, len(data))
    return bytes(raw)


def sqlite_db(rows):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "seed.db")
        conn = sqlite3.connect(path)
        conn.execute("PRAGMA page_size=512")
        conn.execute("CREATE TABLE app_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)")
        conn.executemany("INSERT INTO app_meta VALUES (?, ?)", rows)
        conn.commit()
        conn.execute("VACUUM")
        conn.close()
        with open(path, "rb") as f:
            return f.read()


def zip_reader():
    text = b"hello, archive\n" * 4
    put("zip_reader", "stored", b"\x00" + zip_of([("a.txt", text, zipfile.ZIP_STORED)]))
    put("zip_reader", "deflate", b"\x04" + zip_of([("a.txt", text, zipfile.ZIP_DEFLATED),
                                                   ("dir/", b"", zipfile.ZIP_STORED)]))
    put("zip_reader", "bzip2", b"\x04" + zip_of([("b.bin", text, zipfile.ZIP_BZIP2)]))
    put("zip_reader", "lzma", b"\x04" + zip_of([("c.bin", text, zipfile.ZIP_LZMA)]))
    put("zip_reader", "zstd", b"\x04" + zip_with_zstd("d.bin", text))
    put("zip_reader", "empty", b"\x00" + zip_of([]))
    # The writer's form: name, 0, length (LE16), data.
    put("zip_reader", "built", b"\x05" + b"x.txt\x00" + struct.pack("<H", 5) + b"hello" +
        b"y/z\x00" + struct.pack("<H", 3) + b"abc")
    # Archives of other archivers (data descriptors, ZIP64 fields, a link).
    archives = os.path.join(HERE, "..", "tests", "zip", "archives")
    for name in sorted(os.listdir(archives)):
        if name.endswith(".zip"):
            with open(os.path.join(archives, name), "rb") as f:
                put("zip_reader", name[:-4], b"\x04" + f.read())


def backup_import():
    db = sqlite_db([("schema_version", "1"), ("proxy_url", "http://old"), ("cloud_base_url", "http://x")])
    put("backup_import", "archive", b"\x00" + zip_of([("mirelo.db", db, zipfile.ZIP_DEFLATED)]))
    put("backup_import", "built", b"\x01" + db)
    put("backup_import", "built-extra", b"\x03" + db)
    put("backup_import", "newer", b"\x01" + sqlite_db([("schema_version", "9999")]))
    put("backup_import", "not-db", b"\x00" + zip_of([("mirelo.db", b"SQLite format 3\x00", zipfile.ZIP_STORED)]))


def map_package():
    manifest = compact({
        "format": "dorarudar", "version": 1, "app": "mirelo", "exported_at": "2024-05-01T12:00:00Z",
        "world_name": "世界", "cell_km": 0.1, "hypso_scale": 1.0, "height_scale_3d": 0.35, "chunk": 32,
        "chunk_count": 1, "palette": [{"slot": 1, "color": "#a0b1c2", "label": "草地"}],
        "pins": [{"cell_x": 3, "cell_y": -4, "name": "家", "note": ""}]}).encode()
    heights = b"".join(struct.pack("<h", (i % 64) - 32) for i in range(1024))
    chunk = struct.pack("<ii", 0, -1) + heights + bytes(i % 3 for i in range(1024))
    put("map_package", "built", b"\x01" + struct.pack("<H", len(manifest)) + manifest + chunk)
    empty = manifest.replace(b'"chunk_count":1', b'"chunk_count":0')
    put("map_package", "built-empty", b"\x01" + struct.pack("<H", len(empty)) + empty)
    put("map_package", "archive", b"\x00" + zip_of([("manifest.json", manifest, zipfile.ZIP_DEFLATED),
                                                    ("chunks.bin", chunk, zipfile.ZIP_DEFLATED)]))


def chat_reply():
    tokens = struct.pack("<H", 512)
    put("chat_reply", "reply", tokens + compact({"content": "今天下雨了。", "usage": {"prompt_tokens": 10, "completion_tokens": 512}}).encode())
    put("chat_reply", "no-usage", tokens + b'{"content":"","usage":null}')
    put("chat_reply", "array", tokens + b'["hi",[1,2]]')
    put("chat_reply", "rate", tokens + b'{"reason":"rate","detail":"slow down"}')
    put("chat_reply", "quota", tokens + b'{"reason":"quota"}')


def model_reply():
    put("model_reply", "span", b"\x00" + "好的：```json\n{\"a\":[1,2]}\n```".encode())
    put("model_reply", "memory", b"\x01" + compact({
        "memories": [{"memory": "喜欢猫", "tags": "猫,宠物", "importance": 3}],
        "registration": {"expected_stage": 1, "outcome": "answer", "value": " 小林 "},
        "relationship": {"familiarity_delta": 2, "tone": " 轻松 ", "new_joke": "香菜", "address_change": "阿林"}}).encode())
    put("model_reply", "offline", b"\x02" + compact({
        "events": [{"event_text": "去了书店", "npc_involved": "店主", "event_type": "encounter", "hidden": False}],
        "moments": [{"author": "我", "text": "买到一本旧书", "image_prompt": "old book"}],
        "status": {"physical": "累", "needs": "休息"}}).encode())
    put("model_reply", "offline-list", b"\x02" + '["早上跑步", "晚上看书"]'.encode())
    put("model_reply", "profile", b"\x03" + compact({
        "example_dialogue": [{"user": "在吗", "assistant": "在呀"}, {"user": "吃了吗", "assistant": "刚吃完"}],
        "emotion_profile": {"joy": 0.6, "anger": 0.1}}).encode())


def embedding():
    vector = compact({"embeddings": [[round((i % 7) * 0.125 - 0.25, 3) for i in range(1024)]]})
    put("embedding", "one", b"\x01" + vector.encode())
    put("embedding", "none", b"\x00" + b'{"embeddings":[]}')
    put("embedding", "array-form", b"\x00" + b"[[]]")
    put("embedding", "blob", b"\x00" + bytes((i * 37) % 256 for i in range(4096)))


def image_reply():
    put("image_reply", "openai", b"\x01" + b'{"data":[{"b64_json":"/9j/4AAQSkZJRg=="}]}')
    put("image_reply", "gemini", b"\x00" + compact({"candidates": [{"content": {"parts": [
        {"text": "here"}, {"inlineData": {"mimeType": "image/png", "data": "iVBORw0KGgo="}}]}}]}).encode())
    put("image_reply", "gemini-snake", b"\x00" + b'{"candidates":[{"content":{"parts":[{"inline_data":{"mime_type":"image/jpeg","data":"AAE="}}]}}]}')
    put("image_reply", "error", b"\x0b" + b'{"error":{"message":"bad key"}}')


def stored_json():
    put("stored_json", "relationship", b"\x00" + compact({"familiarity": 42, "tone": "轻松", "shared_jokes": ["香菜"], "address_style": "阿林"}).encode())
    put("stored_json", "turns", b"\x01" + compact([{"user": "在吗", "assistant": "在呀"}]).encode())
    put("stored_json", "seeds", b"\x02" + compact([{"name": "阿一", "relationship": "同学", "personality": "开朗", "shared_experience": None}]).encode())
    put("stored_json", "delayed", b"\x03" + compact([{"text": "记得带伞", "due_utc": "2024-05-01T12:00:00Z"}]).encode())
    put("stored_json", "schedule", b"\x04" + compact({"08:00": {"location": "学校", "activity": "上课", "end_time": "12:00", "pin_id": None}}).encode())
    put("stored_json", "layout", b"\x05" + b'{"oc:1":{"x":1.5,"y":-2},"light:2":[0,0]}')
    put("stored_json", "draft", b"\x06" + compact({"name": "小林", "step": 2}).encode())
    put("stored_json", "second-start", b"\x07" + compact({"args": ["mirelo", "--show"], "cwd": "/home/u"}).encode() + b"\n")


def relgraph_file():
    put("relgraph_file", "graph", json.dumps({
        "format": "mirelorel", "version": 1, "world_name": "世界",
        "nodes": [{"ref": "oc:小林", "name": "小林"}, {"ref": "light:阿一", "name": "阿一"}],
        "edges": [{"src": "oc:小林", "dst": "light:阿一", "label": "同学", "summary": "", "reverse_label": "",
                   "reverse_summary": "", "bidirectional": True, "color": None}],
        "layout": {"oc:小林": {"x": 0, "y": 0}, "light:阿一": {"x": 120.5, "y": -40}}}, ensure_ascii=False, indent=2))
    put("relgraph_file", "empty", '{"format":"mirelorel","version":1,"world_name":"","nodes":[],"edges":[]}')


def cloud_reply():
    put("cloud_reply", "login", compact({"token": "t0k", "account": {"email": "li@example.com", "birthday": "02-29"}}))
    put("cloud_reply", "me", compact({"email": "li@example.com", "birthday": "12-31", "usage_today": {"requests": 1, "rounds": 2, "tokens_in": 3, "tokens_out": 4}}))
    put("cloud_reply", "status", compact({"logged_in": True, "email_masked": "l***@example.com"}))


def ipc_request():
    put("ipc_request", "request", '{"command":"get_settings","args":{}}')
    put("ipc_request", "no-args", '{"command":"list_ocs"}')
    put("ipc_request", "separators", '{"command":"x\u2028","args":"\u2029"}')


def dispatch():
    # Flags: 1 = name from the table (next byte), 4 = keyed fragments.
    put("dispatch", "table", b"\x01\x03{}")
    put("dispatch", "named", b"\x00get_settings\x00{}")
    put("dispatch", "keyed", b"\x05\x10abc\x00123\x00")


def asset_scope():
    put("asset_scope", "components", b"\x01\x00\x01\x05")
    put("asset_scope", "raw", b"\x04/app/moments/m1.png")
    put("asset_scope", "encoded", b"\x06/app/rel_images/sub/r 1.jpg")


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    for make in (zip_reader, backup_import, map_package, chat_reply, model_reply, embedding, image_reply,
                 stored_json, relgraph_file, cloud_reply, ipc_request, dispatch, asset_scope):
        make()


if __name__ == "__main__":
    main()
