// React and react-dom alone: the list as plain elements with inline styles.
import { useEffect } from 'react'
import { createRoot } from 'react-dom/client'
import { markDrawn, ROWS, SEARCH, TITLE } from './rows'

function List() {
  useEffect(markDrawn, [])
  return (
    <div style={{ display: 'flex', flexDirection: 'column', flex: 1 }}>
      <div style={{ padding: 16, fontSize: 22, fontWeight: 700 }}>{TITLE}</div>
      <input placeholder={SEARCH} style={{ margin: '0 16px 8px', padding: 8, borderRadius: 8, border: '1px solid #ddd' }} />
      <div style={{ flex: 1, overflowY: 'auto' }}>
        {ROWS.map((row) => (
          <div key={row.id} data-testid={`row-${row.id}`} style={{ display: 'flex', padding: '10px 16px', borderBottom: '1px solid #eee' }}>
            <div style={{ flex: 1 }}>
              <div style={{ fontWeight: 600 }}>{row.name}</div>
              <div style={{ color: '#666' }}>{row.last}</div>
            </div>
            <div style={{ color: '#999' }}>{row.time}</div>
          </div>
        ))}
      </div>
    </div>
  )
}

createRoot(document.getElementById('root')).render(<List />)
