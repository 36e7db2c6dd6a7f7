// The DOS code pages a pass phrase can be keyed in: 437 (the original IBM PC)
// and 850 (Western Europe). Each table gives, for bytes 0x80 to 0xFF, the
// Unicode character the byte stands for; bytes 0x00 to 0x7F are ASCII in both.

const CODE_PAGE_HIGH_HALVES = {
  cp437:
    "ÇüéâäàåçêëèïîìÄÅ" +
    "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ" +
    "áíóúñÑªº¿⌐¬½¼¡«»" +
    "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐" +
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧" +
    "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀" +
    "αßΓπΣσµτΦΘΩδ∞φε∩" +
    "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",
  cp850:
    "ÇüéâäàåçêëèïîìÄÅ" +
    "ÉæÆôöòûùÿÖÜø£Ø×ƒ" +
    "áíóúñÑªº¿®¬½¼¡«»" +
    "░▒▓│┤ÁÂÀ©╣║╗╝¢¥┐" +
    "└┴┬├─┼ãÃ╚╔╩╦╠═╬¤" +
    "ðÐÊËÈıÍÎÏ┘┌█▄¦Ì▀" +
    "ÓßÔÒõÕµþÞÚÛÙýÝ¯´" +
    "\u00AD±‗¾¶§÷¸°¨·¹³²■\u00A0",
};

// Full 256-entry maps: CODE_PAGES[name][byte] is the character's code point.
export const CODE_PAGES = Object.fromEntries(
  Object.entries(CODE_PAGE_HIGH_HALVES).map(([name, high]) => {
    const table = new Array(256);
    for (let b = 0; b < 0x80; ++b) table[b] = b;
    [...high].forEach((ch, i) => {
      table[0x80 + i] = ch.codePointAt(0);
    });
    return [name, table];
  }),
);

// The reverse maps, from code point to byte.
const CODE_PAGE_BYTES = Object.fromEntries(
  Object.entries(CODE_PAGES).map(([name, table]) => [
    name,
    new Map(table.map((cp, byte) => [cp, byte])),
  ]),
);

export const ENCODING_NAMES = { "utf-8": "UTF-8", cp437: "code page 437", cp850: "code page 850" };

// The bytes of a pass phrase in the chosen encoding: { bytes } or, when a
// character has no byte in that code page, { missing } with that character.
export function encodePhrase(text, encoding) {
  if (encoding === "utf-8") return { bytes: new TextEncoder().encode(text) };
  const reverse = CODE_PAGE_BYTES[encoding];
  if (!reverse) throw new Error(`unknown encoding ${encoding}`);
  const chars = [...text];
  const bytes = new Uint8Array(chars.length);
  for (let i = 0; i < chars.length; ++i) {
    const byte = reverse.get(chars[i].codePointAt(0));
    if (byte === undefined) {
      bytes.fill(0);
      return { missing: chars[i] };
    }
    bytes[i] = byte;
  }
  return { bytes };
}
