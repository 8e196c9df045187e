import { render } from 'preact';
import { MainView } from './MainView';
import './styles.css';

render(<MainView />, document.getElementById('root')!);
