package main

import (
	"encoding/binary"
	"encoding/json"
	"errors"
	"fmt"
)

// jsonFrame is the part of a JSON-encoded frame the checks read: its schema and its columns.
type jsonFrame struct {
	Schema struct {
		Name   string `json:"name"`
		RefID  string `json:"refId"`
		Fields []struct {
			Name string `json:"name"`
		} `json:"fields"`
	} `json:"schema"`
	Data struct {
		Values []json.RawMessage `json:"values"`
	} `json:"data"`
}

func decodeJSONFrame(b []byte) (*jsonFrame, error) {
	var f jsonFrame
	if err := json.Unmarshal(b, &f); err != nil {
		return nil, fmt.Errorf("JSON frame: %w", err)
	}
	if len(f.Data.Values) != len(f.Schema.Fields) {
		return nil, fmt.Errorf("JSON frame: %d columns of values for %d fields", len(f.Data.Values), len(f.Schema.Fields))
	}
	return &f, nil
}

// column decodes column i into out (a pointer to a slice).
func (f *jsonFrame) column(i int, out interface{}) error {
	if i >= len(f.Data.Values) {
		return fmt.Errorf("JSON frame: no column %d", i)
	}
	return json.Unmarshal(f.Data.Values[i], out)
}

// rows is the length of the first column.
func (f *jsonFrame) rows() (int, error) {
	var first []json.RawMessage
	if err := f.column(0, &first); err != nil {
		return 0, err
	}
	return len(first), nil
}

// arrowRows reads an Arrow IPC file far enough to count its rows: the footer's record-batch blocks
// and the length of each batch message they point to.
func arrowRows(file []byte) (int64, error) {
	const magic = "ARROW1"
	n := len(file)
	if n < 18 || string(file[:6]) != magic || string(file[n-6:]) != magic {
		return 0, errors.New("arrow: no ARROW1 magic at both ends")
	}
	footerLen := int(int32(binary.LittleEndian.Uint32(file[n-10:])))
	if footerLen <= 0 || footerLen > n-18 {
		return 0, fmt.Errorf("arrow: footer length %d", footerLen)
	}
	footer, err := rootTable(file[n-10-footerLen : n-10])
	if err != nil {
		return 0, err
	}
	batches, count, err := footer.blocks(3)
	if err != nil {
		return 0, err
	}
	var rows int64
	for i := 0; i < count; i++ {
		block := batches + 24*i
		offset := int(int64(binary.LittleEndian.Uint64(footer.buf[block:])))
		if offset < 8 || offset+8 > n || binary.LittleEndian.Uint32(file[offset:]) != 0xFFFFFFFF {
			return 0, fmt.Errorf("arrow: block %d does not point at a message", i)
		}
		metaLen := int(int32(binary.LittleEndian.Uint32(file[offset+4:])))
		if metaLen <= 0 || offset+8+metaLen > n {
			return 0, fmt.Errorf("arrow: block %d: message length %d", i, metaLen)
		}
		message, err := rootTable(file[offset+8 : offset+8+metaLen])
		if err != nil {
			return 0, err
		}
		kind, err := message.scalar(1, 1)
		if err != nil || kind != 3 {
			return 0, fmt.Errorf("arrow: block %d is not a record batch", i)
		}
		batch, err := message.table(2)
		if err != nil {
			return 0, err
		}
		length, err := batch.scalar(0, 8)
		if err != nil {
			return 0, err
		}
		rows += int64(length)
	}
	return rows, nil
}

// flatTable is a table of a flatbuffer: buf holds the whole buffer, pos the table's start.
type flatTable struct {
	buf []byte
	pos int
}

func rootTable(buf []byte) (flatTable, error) {
	if len(buf) < 8 {
		return flatTable{}, errors.New("flatbuffer: too short")
	}
	pos := int(binary.LittleEndian.Uint32(buf))
	if pos+4 > len(buf) {
		return flatTable{}, errors.New("flatbuffer: root out of range")
	}
	return flatTable{buf, pos}, nil
}

// field returns the buffer position of field id, or 0 when the field is absent.
func (t flatTable) field(id int) (int, error) {
	vtable := t.pos - int(int32(binary.LittleEndian.Uint32(t.buf[t.pos:])))
	if vtable < 0 || vtable+4 > len(t.buf) {
		return 0, errors.New("flatbuffer: vtable out of range")
	}
	size := int(binary.LittleEndian.Uint16(t.buf[vtable:]))
	entry := 4 + 2*id
	if entry+2 > size || vtable+entry+2 > len(t.buf) {
		return 0, nil
	}
	off := int(binary.LittleEndian.Uint16(t.buf[vtable+entry:]))
	if off == 0 {
		return 0, nil
	}
	return t.pos + off, nil
}

// scalar reads an unsigned little-endian field of width bytes; an absent one is 0.
func (t flatTable) scalar(id, width int) (uint64, error) {
	at, err := t.field(id)
	if err != nil || at == 0 {
		return 0, err
	}
	if at+width > len(t.buf) {
		return 0, errors.New("flatbuffer: field out of range")
	}
	var v uint64
	for i := width - 1; i >= 0; i-- {
		v = v<<8 | uint64(t.buf[at+i])
	}
	return v, nil
}

// target follows the offset stored in field id.
func (t flatTable) target(id int) (int, error) {
	at, err := t.field(id)
	if err != nil {
		return 0, err
	}
	if at == 0 || at+4 > len(t.buf) {
		return 0, fmt.Errorf("flatbuffer: field %d missing", id)
	}
	to := at + int(binary.LittleEndian.Uint32(t.buf[at:]))
	if to+4 > len(t.buf) {
		return 0, errors.New("flatbuffer: offset out of range")
	}
	return to, nil
}

func (t flatTable) table(id int) (flatTable, error) {
	to, err := t.target(id)
	return flatTable{t.buf, to}, err
}

// blocks returns the position of the first element of the vector of 24-byte Block structs in
// field id, and its length.
func (t flatTable) blocks(id int) (int, int, error) {
	to, err := t.target(id)
	if err != nil {
		return 0, 0, err
	}
	count := int(binary.LittleEndian.Uint32(t.buf[to:]))
	if count < 0 || to+4+24*count > len(t.buf) {
		return 0, 0, errors.New("flatbuffer: vector out of range")
	}
	return to + 4, count, nil
}
