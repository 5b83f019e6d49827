// Encodes texts with the independent JavaScript tokenizer, for comparison with ours.
// usage: node tokenizer_reference.js NODE_MODULES_DIR TOKENIZER_DIR < texts.json > ids.json
const fs = require("fs");
const path = require("path");
const { TokenizerLoader } = require(path.join(process.argv[2], "@lenml/tokenizers"));
const dir = process.argv[3];
const tokenizer = TokenizerLoader.fromPreTrained({
  tokenizerJSON: JSON.parse(fs.readFileSync(path.join(dir, "tokenizer.json"), "utf8")),
  tokenizerConfig: JSON.parse(fs.readFileSync(path.join(dir, "tokenizer_config.json"), "utf8")),
});
const texts = JSON.parse(fs.readFileSync(0, "utf8"));
const ids = texts.map((t) => Array.from(tokenizer.encode(t, { add_special_tokens: false })));
process.stdout.write(JSON.stringify(ids));
