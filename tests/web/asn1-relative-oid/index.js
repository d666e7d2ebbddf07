// emberplus-connection asks for a fork of asn1 kept on GitHub, which this
// project's machines cannot reach. Its code uses the fork for one thing
// that asn1 0.2.6 from the registry lacks, RELATIVE-OID (how Ember+ writes
// paths and template references), so that is all this adds; every other
// read and write is asn1 0.2.6's own.
'use strict';

const base = require('asn1-base');

const RELATIVE_OID = base.Ber.RelativeOID;

// Not asn1's readOID and writeOID: they fold the first two sub-identifiers
// into one, as an OBJECT IDENTIFIER does and a RELATIVE-OID does not.
class Reader extends base.BerReader {
  readRelativeOID(tag = RELATIVE_OID) {
    const bytes = this.readString(tag, true);
    if (bytes === null) return null;
    const identifiers = [];
    let identifier = 0;
    for (const byte of bytes) {
      identifier = identifier * 128 + (byte & 0x7f);
      if ((byte & 0x80) === 0) {
        identifiers.push(identifier);
        identifier = 0;
      }
    }
    if (bytes.length > 0 && (bytes[bytes.length - 1] & 0x80) !== 0) {
      throw base.Ber.newInvalidAsn1Error('a RELATIVE-OID ends inside a sub-identifier');
    }
    return identifiers.join('.');
  }
}

class Writer extends base.BerWriter {
  writeRelativeOID(text, tag = RELATIVE_OID) {
    const bytes = [];
    for (const part of text === '' ? [] : String(text).split('.')) {
      if (!/^\d+$/.test(part)) throw new TypeError(`not a RELATIVE-OID: "${text}"`);
      let identifier = Number(part);
      const one = [identifier % 128];
      while (identifier >= 128) {
        identifier = Math.floor(identifier / 128);
        one.unshift(0x80 | (identifier % 128));
      }
      bytes.push(...one);
    }
    this.writeByte(tag);
    this.writeLength(bytes.length);
    for (const byte of bytes) this.writeByte(byte);
  }
}

module.exports = { Reader, Writer };
