// Reference peer for the gob interoperability test: writes the library's
// record shapes with encoding/gob and checks streams written by the C++ side.
//
//	peer write DIR   writes go_*.gob
//	peer check DIR   decodes cc_*.gob and compares them with the expected values
package main

import (
	"bytes"
	"encoding/gob"
	"fmt"
	"os"
	"path/filepath"
	"reflect"
	"time"
)

type Message struct {
	ID     string
	Group  string
	Sender string
	Genre  string
	Secret string
	Meta   string
	Body   map[string][]byte
	Time   int64
}

// binOnly is carried as a BinaryMarshaler (time.Time below as a GobEncoder).
type binOnly struct{ v byte }

func (b binOnly) MarshalBinary() ([]byte, error)  { return []byte{b.v, b.v}, nil }
func (b *binOnly) UnmarshalBinary(d []byte) error { b.v = d[0]; return nil }

type Inner struct {
	A int
	B []string
}

// A newer client's record: extra fields of every kind around the known ones.
type MessageV2 struct {
	Extra   Inner
	ID      string
	Group   string
	Count   uint
	Ratio   float64
	Cplx    complex128
	Sender  string
	Genre   string
	Flag    bool
	Tags    []string
	Arr     [3]int
	Table   map[string][]int
	Nested  []Inner
	Any     interface{}
	When    time.Time
	Bin     binOnly
	Secret  string
	Meta    string
	Body    map[string][]byte
	Time    int64
	Trailer map[int]Inner
}

type putting struct {
	Group string
	Time  string
	State int
}

func expectedMessage() Message {
	return Message{
		ID: "id1", Group: "g1", Sender: "u1", Genre: "text", Secret: "sec", Meta: `{"m":1}`,
		Body: map[string][]byte{"u1": {1, 2}, "u2": bytes.Repeat([]byte{0xA5}, 200), "empty": nil},
		Time: 1700000000123456789,
	}
}

func expectedEmptyBody() Message { return Message{ID: "x", Body: map[string][]byte{}} }
func expectedNoBody() Message    { return Message{ID: "y", Time: -7} }

func expectedReads() map[string]int64 {
	return map[string]int64{"g1": 1700000000000000000, "g2": -1, "": 0, "big": 1 << 62}
}

func expectedPutting() map[string]putting {
	return map[string]putting{
		"m1": {Group: "g1", Time: "1700000000000000000", State: 1},
		"m2": {State: 3},
		"m3": {},
	}
}

func expectedFilled() map[string]interface{} {
	return map[string]interface{}{
		"text": "hi", "n": 3.5, "ok": true, "no": false, "nil": nil, "zero": 0.0, "s": "",
		"nested": map[string]interface{}{"a": "b", "deep": map[string]interface{}{"x": 1.0}, "e": map[string]interface{}{}},
	}
}

func write(dir, name string, v interface{}) {
	var buf bytes.Buffer
	if err := gob.NewEncoder(&buf).Encode(v); err != nil {
		fail("encode %s: %v", name, err)
	}
	if err := os.WriteFile(filepath.Join(dir, name), buf.Bytes(), 0o644); err != nil {
		fail("%v", err)
	}
}

func check(dir, name string, target interface{}, want interface{}) {
	data, err := os.ReadFile(filepath.Join(dir, name))
	if err != nil {
		fail("%v", err)
	}
	if err := gob.NewDecoder(bytes.NewReader(data)).Decode(target); err != nil {
		fail("decode %s: %v", name, err)
	}
	got := reflect.ValueOf(target).Elem().Interface()
	if !reflect.DeepEqual(got, want) {
		fail("%s: got %.300#v, want %.300#v", name, got, want)
	}
	fmt.Printf("go decoded %s\n", name)
}

func fail(format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, "peer: "+format+"\n", args...)
	os.Exit(1)
}

func main() {
	gob.Register(map[string]interface{}{})
	if len(os.Args) != 3 {
		fail("usage: peer write|check DIR")
	}
	dir := os.Args[2]
	switch os.Args[1] {
	case "write":
		e := expectedMessage()
		write(dir, "go_message.gob", e)
		write(dir, "go_empty_body.gob", expectedEmptyBody())
		write(dir, "go_no_body.gob", expectedNoBody())
		write(dir, "go_message_v2.gob", MessageV2{
			Extra: Inner{A: 5, B: []string{"p", "q"}}, ID: e.ID, Group: e.Group, Count: 1 << 40,
			Ratio: 0.25, Cplx: complex(1, -2), Sender: e.Sender, Genre: e.Genre, Flag: true,
			Tags: []string{"t1", ""}, Arr: [3]int{1, -2, 3}, Table: map[string][]int{"k": {1, 2}},
			Nested: []Inner{{A: 1}, {B: []string{"z"}}}, Any: "anything",
			When: time.Unix(1700000000, 5).UTC(), Bin: binOnly{7},
			Secret: e.Secret, Meta: e.Meta, Body: e.Body, Time: e.Time,
			Trailer: map[int]Inner{3: {A: 3}},
		})
		write(dir, "go_reads.gob", expectedReads())
		write(dir, "go_newer.gob", expectedReads())
		write(dir, "go_putting.gob", expectedPutting())
		write(dir, "go_filled.gob", expectedFilled())
	case "check":
		check(dir, "cc_message.gob", &Message{}, expectedMessage())
		check(dir, "cc_empty_body.gob", &Message{}, expectedEmptyBody())
		check(dir, "cc_no_body.gob", &Message{}, expectedNoBody())
		check(dir, "cc_reads.gob", &map[string]int64{}, expectedReads())
		check(dir, "cc_newer.gob", &map[string]int64{}, expectedReads())
		check(dir, "cc_putting.gob", &map[string]putting{}, expectedPutting())
		check(dir, "cc_filled.gob", &map[string]interface{}{}, expectedFilled())
		// The record from the C++ side read into the newer record type.
		var v2 MessageV2
		data, _ := os.ReadFile(filepath.Join(dir, "cc_message.gob"))
		if err := gob.NewDecoder(bytes.NewReader(data)).Decode(&v2); err != nil || v2.ID != "id1" || len(v2.Body) != 3 {
			fail("cc_message.gob into MessageV2: %v %#v", err, v2)
		}
		fmt.Println("go decoded cc_message.gob into MessageV2")
	default:
		fail("unknown mode %s", os.Args[1])
	}
}
