// Opens a device database with an independent SQLCipher 4 implementation and prints what it sees as
// one JSON line. Usage: VESKET_READER_KEY=<64 hex digits> node read_db.mjs <database file>
import Database from 'better-sqlite3-multiple-ciphers';

const [, , file] = process.argv;
const hex = process.env.VESKET_READER_KEY ?? '';
try {
  const db = new Database(file, { fileMustExist: true });
  db.pragma("cipher = 'sqlcipher'");
  db.pragma('legacy = 4');
  db.pragma(`key = "x'${hex}'"`);
  const tables = db
    .prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name")
    .all();
  const device = db
    .prepare('SELECT user_id, device_id, hex(signature_public_key) AS key FROM vesket_device')
    .all();
  const history = db
    .prepare('SELECT chat_id, seq, kind, hex(body) AS body, sealed FROM vesket_history ORDER BY chat_id, seq')
    .all();
  const chats = db.prepare('SELECT chat_id, handled_through FROM vesket_chat ORDER BY chat_id').all();
  const journalMode = db.pragma('journal_mode', { simple: true });
  db.close();
  process.stdout.write(JSON.stringify({ ok: true, tables, device, history, chats, journalMode }) + '\n');
} catch (error) {
  process.stdout.write(JSON.stringify({ ok: false, error: String(error.message) }) + '\n');
}
