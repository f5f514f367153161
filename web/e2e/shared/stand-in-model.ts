// A stand-in for the sentence-embedding model, in the model host's file
// layout, for the real embedding worker in page tests: a BERT-style word
// tokenizer over a small vocabulary and an ONNX graph of one Gather, whose
// row for each word is the stand-in embedding of that word. Mean pooling and
// normalisation (done by the library) then give exactly the stand-in
// embedding of the whole text, as long as every word is in the vocabulary.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { standinEmbed } from "../../../scripts/verse-index/standin.mjs";

const DIM = 384;
const SPECIAL = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"];

// --- a few protobuf fields, enough for an ONNX model ----------------------

function varint(n: number | bigint): number[] {
  let v = BigInt(n);
  const out: number[] = [];
  do {
    let byte = Number(v & 0x7fn);
    v >>= 7n;
    if (v !== 0n) byte |= 0x80;
    out.push(byte);
  } while (v !== 0n);
  return out;
}

const key = (field: number, wire: number) => varint((field << 3) | wire);
const int = (field: number, n: number) => Buffer.from([...key(field, 0), ...varint(n)]);
const bytes = (field: number, b: Uint8Array) => Buffer.concat([Buffer.from([...key(field, 2), ...varint(b.length)]), b]);
const str = (field: number, s: string) => bytes(field, Buffer.from(s, "utf8"));
const msg = (field: number, ...parts: Buffer[]) => bytes(field, Buffer.concat(parts));

const FLOAT = 1;
const INT64 = 7;

function valueInfo(field: number, name: string, elem: number, dims: (number | string)[]) {
  const shape = dims.map((d) => msg(1, typeof d === "number" ? int(1, d) : str(2, d)));
  return msg(field, str(1, name), msg(2, msg(1, int(1, elem), msg(2, ...shape))));
}

function onnxModel(table: Float32Array, vocabSize: number): Buffer {
  const initializer = msg(
    5,
    int(1, vocabSize),
    int(1, DIM),
    int(2, FLOAT),
    str(8, "embeddings"),
    bytes(9, new Uint8Array(table.buffer, table.byteOffset, table.byteLength)),
  );
  const gather = msg(1, str(1, "embeddings"), str(1, "input_ids"), str(2, "last_hidden_state"), str(3, "lookup"), str(4, "Gather"), msg(5, str(1, "axis"), int(3, 0), int(20, 2)));
  const graph = msg(
    7,
    gather,
    str(2, "stand-in"),
    initializer,
    valueInfo(11, "input_ids", INT64, ["batch", "sequence"]),
    valueInfo(11, "attention_mask", INT64, ["batch", "sequence"]),
    valueInfo(12, "last_hidden_state", FLOAT, ["batch", "sequence", DIM]),
  );
  return Buffer.concat([int(1, 8), str(2, "kelvara-tests"), graph, msg(8, str(1, ""), int(2, 13))]);
}

// Writes the model files under `root`/<model>/resolve/<revision>/ and
// returns the vocabulary.
export function writeStandInModel(root: string, model: string, revision: string, texts: string[]): string[] {
  const words = [...new Set(texts.flatMap((t) => t.toLowerCase().match(/[a-z]+/g) ?? []))].sort();
  const vocab = [...SPECIAL, ...words];
  const table = new Float32Array(vocab.length * DIM);
  words.forEach((w, i) => table.set(standinEmbed(w), (SPECIAL.length + i) * DIM));
  const dir = join(root, model, "resolve", revision);
  mkdirSync(join(dir, "onnx"), { recursive: true });
  const ids = Object.fromEntries(vocab.map((w, i) => [w, i]));
  const special = (content: string) => ({
    id: ids[content],
    content,
    single_word: false,
    lstrip: false,
    rstrip: false,
    normalized: false,
    special: true,
  });
  const tokenizer = {
    version: "1.0",
    truncation: null,
    padding: null,
    added_tokens: SPECIAL.map(special),
    normalizer: { type: "BertNormalizer", clean_text: true, handle_chinese_chars: true, strip_accents: null, lowercase: true },
    pre_tokenizer: { type: "BertPreTokenizer" },
    post_processor: {
      type: "TemplateProcessing",
      single: [{ SpecialToken: { id: "[CLS]", type_id: 0 } }, { Sequence: { id: "A", type_id: 0 } }, { SpecialToken: { id: "[SEP]", type_id: 0 } }],
      pair: [
        { SpecialToken: { id: "[CLS]", type_id: 0 } },
        { Sequence: { id: "A", type_id: 0 } },
        { SpecialToken: { id: "[SEP]", type_id: 0 } },
        { Sequence: { id: "B", type_id: 1 } },
        { SpecialToken: { id: "[SEP]", type_id: 1 } },
      ],
      special_tokens: {
        "[CLS]": { id: "[CLS]", ids: [ids["[CLS]"]], tokens: ["[CLS]"] },
        "[SEP]": { id: "[SEP]", ids: [ids["[SEP]"]], tokens: ["[SEP]"] },
      },
    },
    decoder: { type: "WordPiece", prefix: "##", cleanup: true },
    model: { type: "WordPiece", unk_token: "[UNK]", continuing_subword_prefix: "##", max_input_chars_per_word: 100, vocab: ids },
  };
  writeFileSync(join(dir, "tokenizer.json"), JSON.stringify(tokenizer));
  writeFileSync(
    join(dir, "tokenizer_config.json"),
    JSON.stringify({ tokenizer_class: "BertTokenizer", do_lower_case: true, model_max_length: 512, cls_token: "[CLS]", sep_token: "[SEP]", pad_token: "[PAD]", unk_token: "[UNK]", mask_token: "[MASK]" }),
  );
  writeFileSync(
    join(dir, "config.json"),
    JSON.stringify({ model_type: "bert", architectures: ["BertModel"], hidden_size: DIM, vocab_size: vocab.length }),
  );
  writeFileSync(join(dir, "onnx", "model_quantized.onnx"), onnxModel(table, vocab.length));
  return vocab;
}
