import { describe, expect, it } from 'vitest'
import { h } from 'vue'
import { mount } from '@vue/test-utils'
import DataTable from './DataTable.vue'

const ROWS = [{ id: 2, name: 'b' }, { id: 1, name: 'a' }]

function table(props) {
  return mount(DataTable, {
    props: { rowKey: 'id', ...props },
    slots: { row: ({ row, index }) => h('tr', { 'data-id': row.id }, [h('td', `${index}:${row.name}`)]) },
  })
}

describe('DataTable', () => {
  it.each([
    ['rows: the table, one slot row each', { rows: ROWS, empty: 'None', loading: true }, 'table', '0:b1:a'],
    ['no rows while loading: a spinner', { rows: [], empty: 'None', loading: true }, '.spinner', ''],
    ['no rows: the empty text', { rows: [], empty: 'None' }, '.empty', 'None'],
    ['no rows and no empty text: the bare table', { rows: [], columns: ['Name'] }, 'table', 'Name'],
  ])('%s', (_, props, shown, text) => {
    const w = table(props)
    expect(w.find(shown).exists()).toBe(true)
    expect(w.text()).toBe(text)
  })

  it('sortable headers emit their key and show the sorted direction; others do neither', async () => {
    const columns = [{ key: 'name', label: 'Name', sortable: true }, { key: 'id', label: 'Id', sortable: true }, '']
    const w = table({ rows: ROWS, columns, sort: { key: 'name', dir: 'asc' } })
    const heads = w.findAll('th')
    expect(heads.map((th) => th.text())).toEqual(['Name ↑', 'Id', ''])
    await heads[1].trigger('click')
    await heads[2].trigger('click')
    expect(w.emitted('sort')).toEqual([['id']])
    await w.setProps({ sort: { key: 'id', dir: 'desc' } })
    expect(w.findAll('th').map((th) => th.text())).toEqual(['Name', 'Id ↓', ''])
    expect(w.findAll('th.sortable')).toHaveLength(2)
  })

  it('framed tables sit in the scrolling frame; tables in a card do not', () => {
    expect(table({ rows: ROWS }).find('.table-wrap > table').exists()).toBe(true)
    expect(table({ rows: ROWS, framed: false }).find('.table-wrap').exists()).toBe(false)
  })
})
