// The work of bench/gob_bench.cc in Go's encoding/gob, one fresh encoder or
// decoder per operation as the library uses them. Prints "name ns/op".
package main

import (
	"bytes"
	"encoding/gob"
	"fmt"
	"testing"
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

type putting struct {
	Group string
	Time  string
	State int
}

func packet(recipients int) Message {
	m := Message{ID: "1f0c7a52-9d7e-4c11-8a55-0e6f3b1c9a21", Group: "group-123456",
		Sender: "user-0000", Genre: "text", Time: 1700000000123456789, Body: map[string][]byte{}}
	for i := 0; i < recipients; i++ {
		c := make([]byte, 313)
		for j := range c {
			c[j] = byte((i*31 + j*7) & 0xFF)
		}
		m.Body[fmt.Sprintf("user-%04d", i)] = c
	}
	return m
}

func puttingTable(n int) map[string]putting {
	t := map[string]putting{}
	for i := 0; i < n; i++ {
		t[fmt.Sprintf("00000000-0000-4000-8000-%012d", i)] = putting{
			Group: fmt.Sprintf("group-%d", i%50), Time: fmt.Sprintf("%019d", 1700000000000000000+i), State: 1 + i%3}
	}
	return t
}

func encode(v interface{}) []byte {
	var buf bytes.Buffer
	if err := gob.NewEncoder(&buf).Encode(v); err != nil {
		panic(err)
	}
	return buf.Bytes()
}

func report(name string, r testing.BenchmarkResult) {
	fmt.Printf("%s %.1f\n", name, float64(r.T.Nanoseconds())/float64(r.N))
}

func main() {
	for _, n := range []int{3, 50} {
		m := packet(n)
		report(fmt.Sprintf("BM_Pack/%d", n), testing.Benchmark(func(b *testing.B) {
			for i := 0; i < b.N; i++ {
				encode(m)
			}
		}))
		data := encode(m)
		report(fmt.Sprintf("BM_Unpack/%d", n), testing.Benchmark(func(b *testing.B) {
			for i := 0; i < b.N; i++ {
				var out Message
				if err := gob.NewDecoder(bytes.NewReader(data)).Decode(&out); err != nil {
					panic(err)
				}
			}
		}))
	}
	data := encode(puttingTable(1000))
	report("BM_DecodePutting", testing.Benchmark(func(b *testing.B) {
		for i := 0; i < b.N; i++ {
			var out map[string]putting
			if err := gob.NewDecoder(bytes.NewReader(data)).Decode(&out); err != nil {
				panic(err)
			}
		}
	}))
}
